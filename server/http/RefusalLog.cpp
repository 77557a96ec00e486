#include "RefusalLog.h"

#include "http/Log.h"

#include <iterator>

namespace velloq::server {

namespace {

// Beyond this many clients in one interval the oldest are forgotten first, so a flood from
// many addresses costs bounded memory (and at worst a few more lines).
constexpr std::size_t remembered = 4096;

} // namespace

void RefusalLog::note(const std::string& reason, const std::string& client, const std::string& sentence,
                      Clock::time_point now)
{
    auto key = std::make_pair(reason, client);
    if (auto it = said_.find(key); it != said_.end()) {
        if (now - it->second.at < interval_) {
            ++it->second.unsaid;
            return;
        }
        Log::warning(it->second.unsaid == 0 ? sentence
                                            : sentence + " (" + std::to_string(it->second.unsaid) +
                                                  " more since the last such line)");
        it->second = {now, 0};
        return;
    }
    if (said_.size() >= remembered) {
        for (auto it = said_.begin(); it != said_.end();)
            it = now - it->second.at >= interval_ ? said_.erase(it) : std::next(it);
        if (said_.size() >= remembered)
            said_.clear();
    }
    Log::warning(sentence);
    said_.emplace(std::move(key), Said{now, 0});
}

} // namespace velloq::server
