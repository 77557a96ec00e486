#include "Config.h"

#include "storage/S3Client.h"

#include "http/ClientAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace velloq::server {

namespace {

bool parseInteger(const std::string& text, std::int64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Seconds, or a number with the unit s, m, h or d.
bool parseDuration(std::string text, std::int64_t& value)
{
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            unit = 0;
        }
        if (unit)
            text.pop_back();
        else
            unit = 1;
    }
    if (!parseInteger(text, value))
        return false;
    value *= unit;
    return true;
}

// Bytes, or a number with the unit K, M, G or T (binary multiples).
bool parseBytes(std::string text, std::int64_t& value)
{
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        }
        if (shift)
            text.pop_back();
    }
    if (!parseInteger(text, value) || value > (INT64_MAX >> shift))
        return false;
    value <<= shift;
    return true;
}

std::optional<bool> parseSwitch(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* yes : {"1", "true", "yes", "on"})
        if (text == yes)
            return true;
    for (const char* no : {"0", "false", "no", "off"})
        if (text == no)
            return false;
    return std::nullopt;
}

bool parseAddressList(const std::string& text, std::vector<std::string>& list)
{
    list.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        auto comma = std::min(text.find(',', at), text.size());
        auto item = text.substr(at, comma - at);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        auto address = ClientAddress::canonical(item);
        if (address.empty())
            return false;
        list.push_back(address);
        at = comma + 1;
    }
    return !list.empty();
}

bool isLoopback(const std::string& address)
{
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1 && std::equal(bytes, bytes + 16, one);
}

// The host of an http(s) URL, without brackets, user information or port.
std::string hostOf(const std::string& url)
{
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[')
        return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

bool isLoopbackHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return isLoopback(host) || host == "localhost" ||
           (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

bool isNumericAddress(const std::string& host)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The first IPv4 address of `name`, else its first IPv6 one; empty when it has none.
std::string resolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    std::string v4, v6;
    for (const addrinfo* each = found; each; each = each->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (each->ai_family == AF_INET && v4.empty() &&
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr, text,
                      sizeof text))
            v4 = text;
        else if (each->ai_family == AF_INET6 && v6.empty() &&
                 inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(each->ai_addr)->sin6_addr, text,
                           sizeof text))
            v6 = text;
    }
    freeaddrinfo(found);
    return v4.empty() ? v6 : v4;
}

// Empty when `text` was taken; otherwise why not.
std::string parseListen(const std::string& text, Config& config)
{
    const std::string example = "use an address and port such as 127.0.0.1:8080";
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return example;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::int64_t port = 0;
    if (!parseInteger(text.substr(colon + 1), port) || port > 65535)
        return "the port is a number from 0 to 65535; " + example;
    if (!isNumericAddress(host)) {
        std::string address = resolve(host);
        if (address.empty())
            return "the name " + host + " does not resolve; " + example;
        host = address;
    }
    config.address = host;
    config.port = static_cast<unsigned short>(port);
    return {};
}

} // namespace

std::string Config::usage()
{
    return R"(Usage: velloq-server --data DIR [--listen ADDR:PORT] [--public-url URL] [--dev] [options]

  --data DIR              data folder: the database and the uploaded files (VELLOQ_SERVER_DATA)
  --listen ADDR:PORT      address (or host name) to listen on, port 0 for any free port; default
                          127.0.0.1:8080 (VELLOQ_SERVER_LISTEN)
  --public-url URL        origin of the links handed out, e.g. https://share.example.org
                          (VELLOQ_SERVER_PUBLIC_URL); default http://ADDR:PORT
  --dev                   development mode: sign-in codes are returned in the answer instead of being
                          mailed; for local testing only, refused unless --listen is a loopback
                          address (VELLOQ_SERVER_DEV=1)
  --chunk-size BYTES      largest chunk accepted, at most 4M; default 4M (VELLOQ_SERVER_CHUNK_SIZE)
  --max-file-size BYTES   largest file accepted; default 16G (VELLOQ_SERVER_MAX_FILE_SIZE)
  --upload-expiry TIME    unfinished uploads without progress are removed after TIME; default 7d
                          (VELLOQ_SERVER_UPLOAD_EXPIRY)
  --retention TIME        finished shares are removed TIME after their upload; 0 keeps them (default)
                          (VELLOQ_SERVER_RETENTION)
  --max-expiry TIME       owners may let their links expire at most TIME ahead, and must set an expiry;
                          0 allows any, or none (default) (VELLOQ_SERVER_MAX_EXPIRY)
  --sweep-interval TIME   how often expired shares are looked for; default 10m (VELLOQ_SERVER_SWEEP_INTERVAL)
  --max-connections N     simultaneous connections; default 10000 (VELLOQ_SERVER_MAX_CONNECTIONS)
  --max-connections-per-client N  simultaneous connections of one client address (IPv6: one /64), or
                          behind --trusted-proxy its requests under way; default 64
                          (VELLOQ_SERVER_MAX_CONNECTIONS_PER_CLIENT)
  --header-timeout TIME   a request head must arrive whole within TIME; default 20s
                          (VELLOQ_SERVER_HEADER_TIMEOUT)
  --min-body-rate BYTES   a request body slower than BYTES a second over --body-rate-window is dropped;
                          default 1K, 0 for no minimum (VELLOQ_SERVER_MIN_BODY_RATE)
  --body-rate-window TIME the span the body rate is averaged over; default 30s
                          (VELLOQ_SERVER_BODY_RATE_WINDOW)
  --database URL          postgresql://… to keep every record in PostgreSQL, for several instances
                          sharing it and one blob folder or object store (VELLOQ_SERVER_DATABASE); default
                          SQLite in --data
  --blob-store s3://BUCKET[/PREFIX]  keep the uploaded files in an S3-compatible object store instead of
                          --data (VELLOQ_SERVER_BLOB_STORE); the keys only from VELLOQ_SERVER_S3_ACCESS_KEY
                          and VELLOQ_SERVER_S3_SECRET_KEY
  --s3-endpoint URL       the object store's http(s)://HOST[:PORT] (Ceph RGW, MinIO, …), addressed
                          path-style (VELLOQ_SERVER_S3_ENDPOINT); default AWS, addressed virtual-hosted
  --s3-region NAME        the region requests are signed for; default us-east-1 (VELLOQ_SERVER_S3_REGION)
  --max-message-size BYTES  largest clipboard message; default 16G (VELLOQ_SERVER_MAX_MESSAGE_SIZE)
  --message-expiry TIME   messages not received within TIME are removed; default 7d
                          (VELLOQ_SERVER_MESSAGE_EXPIRY)
  --presence-grace TIME   a user stays online this long after their last poll; default 15s
                          (VELLOQ_SERVER_PRESENCE_GRACE)
  --trusted-proxy ADDR[,ADDR…]  reverse proxies whose X-Forwarded-For header names the client, for the
                          per-client limits (VELLOQ_SERVER_TRUSTED_PROXY); without it every peer is a client
  --reservations-per-hour N     shares one client address may start per hour; default 100
                          (VELLOQ_SERVER_RESERVATIONS_PER_HOUR)
  --reserved-bytes-per-hour BYTES  bytes of shares one client address may start per hour; default 64G
                          (VELLOQ_SERVER_RESERVED_BYTES_PER_HOUR)
  --session-max-age TIME  a sign-in lasts this long; default 90d (VELLOQ_SERVER_SESSION_MAX_AGE)
  --sign-in-lockout TIME  wait after a code was guessed wrong too often, doubling with each further
                          one until a sign-in succeeds; default 1m (VELLOQ_SERVER_SIGN_IN_LOCKOUT)
  --smtp-url URL          mail server for sign-in codes: smtps://HOST:465 or smtp://HOST:587 (STARTTLS
                          required) (VELLOQ_SERVER_SMTP_URL)
  --smtp-from ADDRESS     sender of sign-in codes (VELLOQ_SERVER_SMTP_FROM)
  --smtp-user NAME        mail server user (VELLOQ_SERVER_SMTP_USER); the password only from
                          VELLOQ_SERVER_SMTP_PASSWORD, so it never shows in the process list
  --smtp-plain            allow smtp:// without TLS, for a relay on a trusted network (VELLOQ_SERVER_SMTP_PLAIN=1)
  --version               print the version and exit

TIME is seconds or a number with s, m, h or d; BYTES a number with K, M, G or T. Switches take
1/0, true/false, yes/no or on/off, as --dev=no or VELLOQ_SERVER_DEV=no.
VELLOQ_SERVER_LOG=debug logs every answer too; warning or error log only what went wrong.
)";
}

std::optional<Config> Config::parse(int argc, char** argv, std::string& error)
{
    Config config;
    using Setter = std::function<bool(const std::string&)>;
    struct Option
    {
        std::string env;
        Setter set;
        std::string allowed = {}; // said after a refused value
    };
    std::string why; // a setter's own reason for refusing, said instead of `allowed`
    std::map<std::string, Option> options = {
        {"--data",
         {"VELLOQ_SERVER_DATA",
          [&](const std::string& v) {
              config.data = v;
              return !v.empty();
          }}},
        {"--listen",
         {"VELLOQ_SERVER_LISTEN",
          [&](const std::string& v) {
              why = parseListen(v, config);
              return why.empty();
          }}},
        {"--public-url",
         {"VELLOQ_SERVER_PUBLIC_URL",
          [&](const std::string& v) {
              config.publicUrl = v;
              while (!config.publicUrl.empty() && config.publicUrl.back() == '/')
                  config.publicUrl.pop_back();
              return config.publicUrl.rfind("http://", 0) == 0 || config.publicUrl.rfind("https://", 0) == 0;
          }}},
        {"--chunk-size",
         {"VELLOQ_SERVER_CHUNK_SIZE",
          [&](const std::string& v) {
              return parseBytes(v, config.chunkSize) && config.chunkSize >= 1 &&
                     config.chunkSize <= 4 * 1024 * 1024;
          },
          "from 1 to 4M: clients refuse larger chunks"}},
        {"--max-file-size",
         {"VELLOQ_SERVER_MAX_FILE_SIZE",
          [&](const std::string& v) { return parseBytes(v, config.maxFileSize); }}},
        {"--upload-expiry",
         {"VELLOQ_SERVER_UPLOAD_EXPIRY",
          [&](const std::string& v) { return parseDuration(v, config.uploadExpiry); }}},
        {"--retention",
         {"VELLOQ_SERVER_RETENTION",
          [&](const std::string& v) { return parseDuration(v, config.retention); }}},
        {"--max-expiry",
         {"VELLOQ_SERVER_MAX_EXPIRY",
          [&](const std::string& v) { return parseDuration(v, config.maxExpiry); }}},
        {"--sweep-interval",
         {"VELLOQ_SERVER_SWEEP_INTERVAL",
          [&](const std::string& v) {
              return parseDuration(v, config.sweepInterval) && config.sweepInterval > 0;
          }}},
        {"--max-connections",
         {"VELLOQ_SERVER_MAX_CONNECTIONS",
          [&](const std::string& v) {
              return parseInteger(v, config.maxConnections) && config.maxConnections > 0;
          }}},
        {"--max-connections-per-client",
         {"VELLOQ_SERVER_MAX_CONNECTIONS_PER_CLIENT",
          [&](const std::string& v) {
              return parseInteger(v, config.maxConnectionsPerClient) && config.maxConnectionsPerClient > 0;
          }}},
        {"--header-timeout",
         {"VELLOQ_SERVER_HEADER_TIMEOUT",
          [&](const std::string& v) {
              return parseDuration(v, config.headerTimeout) && config.headerTimeout > 0;
          }}},
        {"--min-body-rate",
         {"VELLOQ_SERVER_MIN_BODY_RATE",
          [&](const std::string& v) { return parseBytes(v, config.minBodyRate); }}},
        {"--body-rate-window",
         {"VELLOQ_SERVER_BODY_RATE_WINDOW",
          [&](const std::string& v) {
              return parseDuration(v, config.bodyRateWindow) && config.bodyRateWindow > 0;
          }}},
        {"--database",
         {"VELLOQ_SERVER_DATABASE",
          [&](const std::string& v) {
              config.database = v;
              return v.rfind("postgresql://", 0) == 0 || v.rfind("postgres://", 0) == 0;
          }}},
        {"--blob-store",
         {"VELLOQ_SERVER_BLOB_STORE",
          [&](const std::string& v) {
              config.blobStore = v;
              return S3Client::location(v).has_value();
          },
          "(use s3://BUCKET or s3://BUCKET/PREFIX; a prefix of letters, digits and /._-)"}},
        {"--s3-endpoint",
         {"VELLOQ_SERVER_S3_ENDPOINT",
          [&](const std::string& v) {
              config.s3Endpoint = v;
              return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
          }}},
        {"--s3-region",
         {"VELLOQ_SERVER_S3_REGION",
          [&](const std::string& v) {
              config.s3Region = v;
              return !v.empty() &&
                     v.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
          }}},
        {"--max-message-size",
         {"VELLOQ_SERVER_MAX_MESSAGE_SIZE",
          [&](const std::string& v) { return parseBytes(v, config.maxMessageSize); }}},
        {"--message-expiry",
         {"VELLOQ_SERVER_MESSAGE_EXPIRY",
          [&](const std::string& v) {
              return parseDuration(v, config.messageExpiry) && config.messageExpiry > 0;
          }}},
        {"--presence-grace",
         {"VELLOQ_SERVER_PRESENCE_GRACE",
          [&](const std::string& v) { return parseDuration(v, config.presenceGrace); }}},
        {"--smtp-url",
         {"VELLOQ_SERVER_SMTP_URL",
          [&](const std::string& v) {
              config.smtpUrl = v;
              return v.rfind("smtp://", 0) == 0 || v.rfind("smtps://", 0) == 0;
          }}},
        {"--smtp-from",
         {"VELLOQ_SERVER_SMTP_FROM",
          [&](const std::string& v) {
              config.smtpFrom = v;
              return !v.empty();
          }}},
        {"--trusted-proxy",
         {"VELLOQ_SERVER_TRUSTED_PROXY",
          [&](const std::string& v) { return parseAddressList(v, config.trustedProxies); }}},
        {"--reservations-per-hour",
         {"VELLOQ_SERVER_RESERVATIONS_PER_HOUR",
          [&](const std::string& v) { return parseInteger(v, config.reservationsPerHour); }}},
        {"--reserved-bytes-per-hour",
         {"VELLOQ_SERVER_RESERVED_BYTES_PER_HOUR",
          [&](const std::string& v) { return parseBytes(v, config.reservedBytesPerHour); }}},
        {"--session-max-age",
         {"VELLOQ_SERVER_SESSION_MAX_AGE",
          [&](const std::string& v) {
              return parseDuration(v, config.sessionMaxAge) && config.sessionMaxAge > 0;
          }}},
        {"--sign-in-lockout",
         {"VELLOQ_SERVER_SIGN_IN_LOCKOUT",
          [&](const std::string& v) {
              return parseDuration(v, config.signInLockout) && config.signInLockout > 0;
          }}},
        {"--smtp-user",
         {"VELLOQ_SERVER_SMTP_USER",
          [&](const std::string& v) {
              config.smtpUser = v;
              return true;
          }}},
    };
    const auto refusal = [&](const std::string& name, const std::string& value, const Option& option) {
        const std::string& reason = why.empty() ? option.allowed : why;
        return "invalid value of " + name + ": " + value + (reason.empty() ? "" : " (" + reason + ")");
    };
    for (auto& [name, option] : options) {
        if (const char* value = std::getenv(option.env.c_str()); value && *value) {
            if (!option.set(value)) {
                error = refusal(option.env, value, option);
                return std::nullopt;
            }
        }
    }
    // Switches: a value that is not plainly yes or no must not turn development mode on.
    std::map<std::string, std::pair<std::string, bool*>> switches = {
        {"--dev", {"VELLOQ_SERVER_DEV", &config.dev}},
        {"--smtp-plain", {"VELLOQ_SERVER_SMTP_PLAIN", &config.smtpPlain}},
    };
    for (auto& [name, entry] : switches) {
        if (const char* value = std::getenv(entry.first.c_str()); value && *value) {
            auto on = parseSwitch(value);
            if (!on) {
                error = "invalid value of " + entry.first + ": " + value +
                        " (use 1/0, true/false, yes/no or on/off)";
                return std::nullopt;
            }
            *entry.second = *on;
        }
    }
    if (const char* password = std::getenv("VELLOQ_SERVER_SMTP_PASSWORD"))
        config.smtpPassword = password;
    if (const char* key = std::getenv("VELLOQ_SERVER_S3_ACCESS_KEY"))
        config.s3AccessKey = key;
    if (const char* key = std::getenv("VELLOQ_SERVER_S3_SECRET_KEY"))
        config.s3SecretKey = key;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--help" || name == "-h") {
            error.clear();
            return std::nullopt;
        }
        if (name == "--version") {
            if (args.size() != 1) {
                error = "--version takes no other arguments";
                return std::nullopt;
            }
            config.showVersion = true;
            continue;
        }
        if (auto it = switches.find(name); it != switches.end()) {
            auto on = value ? parseSwitch(*value) : std::optional<bool>(true);
            if (!on) {
                error =
                    "invalid value of " + name + ": " + *value + " (use 1/0, true/false, yes/no or on/off)";
                return std::nullopt;
            }
            *it->second.second = *on;
            continue;
        }
        auto it = options.find(name);
        if (it == options.end()) {
            error = "unknown option " + name;
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (!it->second.set(*value)) {
            error = refusal(name, *value, it->second);
            return std::nullopt;
        }
    }
    if (config.showVersion)
        return config;
    if (config.data.empty()) {
        error = "the data folder is missing (--data DIR or VELLOQ_SERVER_DATA)";
        return std::nullopt;
    }
    if (!config.blobStore.empty() && (config.s3AccessKey.empty() || config.s3SecretKey.empty())) {
        error = "--blob-store needs the object store's keys in VELLOQ_SERVER_S3_ACCESS_KEY and "
                "VELLOQ_SERVER_S3_SECRET_KEY";
        return std::nullopt;
    }
    if (!config.smtpUrl.empty() && config.smtpFrom.empty()) {
        error =
            "--smtp-url needs --smtp-from, the sender address of sign-in codes (or VELLOQ_SERVER_SMTP_FROM)";
        return std::nullopt;
    }
    // Development mode signs anyone in as anyone: never where others can reach it.
    if (config.dev && !isLoopback(config.address)) {
        error = "development mode (--dev) only listens on a loopback address such as 127.0.0.1 or ::1, "
                "not " +
                config.address;
        return std::nullopt;
    }
    // Behind a proxy or under a public name, the service is reachable by others whatever it
    // listens on.
    if (config.dev && !config.trustedProxies.empty()) {
        error = "development mode (--dev) cannot run behind a proxy (--trusted-proxy): it would let anyone "
                "who reaches the proxy sign in as anyone";
        return std::nullopt;
    }
    if (config.dev && !config.publicUrl.empty() && !isLoopbackHost(hostOf(config.publicUrl))) {
        error = "development mode (--dev) only takes a --public-url on a loopback host such as "
                "http://127.0.0.1:8080, not " +
                config.publicUrl;
        return std::nullopt;
    }
    return config;
}

std::string Config::origin(unsigned short boundPort) const
{
    if (!publicUrl.empty())
        return publicUrl;
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return "http://" + host + ":" + std::to_string(boundPort);
}

} // namespace velloq::server
