#pragma once

#include "http/Request.h"

#include <optional>
#include <string_view>

namespace velloq::server::Log {

// What the server says on standard error (the journal under systemd), one whole line at a
// time from any thread: "velloq-server: " and, above info, the level. A line about one
// request names it as "[#id address]", the address as the trusted-proxy rules see the
// client, so an operator can follow one request; at the debug level every answer says so.
enum class Level
{
    Debug,
    Info,
    Warning,
    Error
};

// Lines below `level` are dropped; info by default.
void setLevel(Level level);
bool shows(Level level);
// "debug", "info", "warning" or "error"; nothing for another name.
std::optional<Level> levelNamed(std::string_view name);

void write(Level level, std::string_view text);
void write(Level level, const Request& request, std::string_view text);

inline void info(std::string_view text)
{
    write(Level::Info, text);
}
inline void warning(std::string_view text)
{
    write(Level::Warning, text);
}
inline void error(std::string_view text)
{
    write(Level::Error, text);
}

// The line scripts and tests wait for: "velloq-server listening on URL".
void listening(std::string_view url);

} // namespace velloq::server::Log
