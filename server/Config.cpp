#include "Config.h"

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

bool parseListen(const std::string& text, Config& config)
{
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::int64_t port = 0;
    if (!parseInteger(text.substr(colon + 1), port) || port > 65535)
        return false;
    config.address = host;
    config.port = static_cast<unsigned short>(port);
    return true;
}

} // namespace

std::string Config::usage()
{
    return R"(Usage: velloq-server --data DIR [--listen ADDR:PORT] [--public-url URL] [--dev] [options]

  --data DIR              data folder: the database and the uploaded files (VELLOQ_SERVER_DATA)
  --listen ADDR:PORT      address to listen on, port 0 for any free port; default 127.0.0.1:8080
                          (VELLOQ_SERVER_LISTEN)
  --public-url URL        origin of the links handed out, e.g. https://share.example.org
                          (VELLOQ_SERVER_PUBLIC_URL); default http://ADDR:PORT
  --dev                   development mode: sign-in codes are returned in the answer instead of being
                          mailed; for local testing only (VELLOQ_SERVER_DEV=1)
  --chunk-size BYTES      largest chunk accepted, at most 4M; default 4M (VELLOQ_SERVER_CHUNK_SIZE)
  --max-file-size BYTES   largest file accepted; default 16G (VELLOQ_SERVER_MAX_FILE_SIZE)
  --upload-expiry TIME    unfinished uploads without progress are removed after TIME; default 7d
                          (VELLOQ_SERVER_UPLOAD_EXPIRY)
  --retention TIME        finished shares are removed TIME after their upload; 0 keeps them (default)
                          (VELLOQ_SERVER_RETENTION)
  --sweep-interval TIME   how often expired shares are looked for; default 10m (VELLOQ_SERVER_SWEEP_INTERVAL)
  --max-connections N     simultaneous connections; default 10000 (VELLOQ_SERVER_MAX_CONNECTIONS)
  --database URL          postgresql://… to keep every record in PostgreSQL, for several instances
                          sharing it and one blob folder (VELLOQ_SERVER_DATABASE); default SQLite in --data
  --max-message-size BYTES  largest clipboard message; default 16G (VELLOQ_SERVER_MAX_MESSAGE_SIZE)
  --message-expiry TIME   messages not received within TIME are removed; default 7d
                          (VELLOQ_SERVER_MESSAGE_EXPIRY)
  --presence-grace TIME   a user stays online this long after their last poll; default 15s
                          (VELLOQ_SERVER_PRESENCE_GRACE)
  --smtp-url URL          mail server for sign-in codes: smtps://HOST:465 or smtp://HOST:587 (STARTTLS
                          required) (VELLOQ_SERVER_SMTP_URL)
  --smtp-from ADDRESS     sender of sign-in codes (VELLOQ_SERVER_SMTP_FROM)
  --smtp-user NAME        mail server user (VELLOQ_SERVER_SMTP_USER); the password only from
                          VELLOQ_SERVER_SMTP_PASSWORD, so it never shows in the process list
  --smtp-plain            allow smtp:// without TLS, for a relay on a trusted network (VELLOQ_SERVER_SMTP_PLAIN=1)

TIME is seconds or a number with s, m, h or d; BYTES a number with K, M, G or T.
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
    };
    std::map<std::string, Option> options = {
        {"--data",
         {"VELLOQ_SERVER_DATA",
          [&](const std::string& v) {
              config.data = v;
              return !v.empty();
          }}},
        {"--listen", {"VELLOQ_SERVER_LISTEN", [&](const std::string& v) { return parseListen(v, config); }}},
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
          }}},
        {"--max-file-size",
         {"VELLOQ_SERVER_MAX_FILE_SIZE",
          [&](const std::string& v) { return parseBytes(v, config.maxFileSize); }}},
        {"--upload-expiry",
         {"VELLOQ_SERVER_UPLOAD_EXPIRY",
          [&](const std::string& v) { return parseDuration(v, config.uploadExpiry); }}},
        {"--retention",
         {"VELLOQ_SERVER_RETENTION",
          [&](const std::string& v) { return parseDuration(v, config.retention); }}},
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
        {"--database",
         {"VELLOQ_SERVER_DATABASE",
          [&](const std::string& v) {
              config.database = v;
              return v.rfind("postgresql://", 0) == 0 || v.rfind("postgres://", 0) == 0;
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
        {"--smtp-user",
         {"VELLOQ_SERVER_SMTP_USER",
          [&](const std::string& v) {
              config.smtpUser = v;
              return true;
          }}},
    };
    for (auto& [name, option] : options) {
        if (const char* value = std::getenv(option.env.c_str()); value && *value) {
            if (!option.set(value)) {
                error = "invalid value of " + option.env + ": " + value;
                return std::nullopt;
            }
        }
    }
    if (const char* dev = std::getenv("VELLOQ_SERVER_DEV"); dev && *dev && std::string(dev) != "0")
        config.dev = true;
    if (const char* plain = std::getenv("VELLOQ_SERVER_SMTP_PLAIN");
        plain && *plain && std::string(plain) != "0")
        config.smtpPlain = true;
    if (const char* password = std::getenv("VELLOQ_SERVER_SMTP_PASSWORD"))
        config.smtpPassword = password;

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
        if (name == "--dev") {
            config.dev = true;
            continue;
        }
        if (name == "--smtp-plain") {
            config.smtpPlain = true;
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
            error = "invalid value of " + name + ": " + *value;
            return std::nullopt;
        }
    }
    if (config.data.empty()) {
        error = "the data folder is missing (--data DIR or VELLOQ_SERVER_DATA)";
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
