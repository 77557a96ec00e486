#include <utility>

#include "Config.h"
#include "Service.h"
#include "core/BuildInfo.h"
#include "http/Log.h"

#include <cstdlib>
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
        std::cerr << "velloq-server: " << error
                  << "\nRun \u201cvelloq-server --help\u201d for the options.\n";
        return 2;
    }
    if (config->showVersion) {
        std::cout << "velloq-server " << BuildInfo::version << "\n";
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (const char* level = std::getenv("VELLOQ_SERVER_LOG")) {
        if (auto named = Log::levelNamed(level))
            Log::setLevel(*named);
        else
            Log::warning("VELLOQ_SERVER_LOG is debug, info, warning or error; the log stays at info");
    }
    try {
        Service service(std::move(*config));
        service.run();
        return 0;
    } catch (const std::exception& e) {
        // The command's answer, as for a mistake in its options: not a log line.
        std::cerr << "velloq-server: " << e.what() << "\n";
        return 1;
    }
}
