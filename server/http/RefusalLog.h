#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace velloq::server {

// Says why the server turned a client away, once per client and reason in each interval,
// with how many more it did not say: an attack of ten thousand connections must not become
// ten thousand log lines.
class RefusalLog
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(std::chrono::seconds interval = std::chrono::seconds(60)) : interval_(interval) {}

    // `reason` names the kind of refusal; `sentence` is what the log says (a warning).
    void note(const std::string& reason, const std::string& client, const std::string& sentence,
              Clock::time_point now = Clock::now());

private:
    struct Said
    {
        Clock::time_point at;
        std::size_t unsaid = 0;
    };

    Clock::duration interval_;
    std::map<std::pair<std::string, std::string>, Said> said_;
};

} // namespace velloq::server
