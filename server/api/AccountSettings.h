#pragma once

#include <cstdint>

namespace velloq::server {

struct AccountSettings
{
    bool dev = false;                         // sign-in codes in the answer instead of mail
    std::int64_t chunkSize = 4 * 1024 * 1024; // never above 4 MiB: clients refuse more
    std::int64_t maxMessageSize = 16LL << 30;
    std::int64_t messageExpiry = 7 * 24 * 3600; // unacknowledged messages go after this
    std::int64_t presenceGrace = 15;            // online for this long after a poll ends
    std::int64_t codeLifetime = 600;
    int codeAttempts = 5;
    std::int64_t rateWindow = 900;
    std::int64_t codesPerAddress = 5; // per window
    std::int64_t codesPerClient = 30; // per window and client address
    std::int64_t signInsPerClient = 60;
    std::int64_t sessionMaxAge = 90 * 24 * 3600;
    std::int64_t signInLockout = 60; // doubles with each further code burned by wrong guesses
};

} // namespace velloq::server
