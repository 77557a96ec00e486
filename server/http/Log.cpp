#include "Log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace velloq::server::Log {

namespace {

std::atomic<Level> threshold{Level::Info};

constexpr std::string_view names[] = {"debug", "info", "warning", "error"};

// One write of the whole line: stderr is unbuffered, so lines of several threads never mix.
void put(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string head(Level level)
{
    std::string line = "velloq-server: ";
    if (level != Level::Info)
        line.append(names[static_cast<int>(level)]).append(": ");
    return line;
}

} // namespace

void setLevel(Level level)
{
    threshold = level;
}

bool shows(Level level)
{
    return level >= threshold.load();
}

std::optional<Level> levelNamed(std::string_view name)
{
    for (int i = 0; i < 4; ++i)
        if (names[i] == name)
            return static_cast<Level>(i);
    return std::nullopt;
}

void write(Level level, std::string_view text)
{
    if (shows(level))
        put(head(level).append(text).append("\n"));
}

void write(Level level, const Request& request, std::string_view text)
{
    if (!shows(level))
        return;
    put(head(level) + "[#" + std::to_string(request.id) + " " + request.address + "] " + std::string(text) +
        "\n");
}

void listening(std::string_view url)
{
    put("velloq-server listening on " + std::string(url) + "\n");
}

} // namespace velloq::server::Log
