#pragma once

#include <chrono>
#include <cstdint>

namespace velloq::server {

// The slowest request body the server waits for: in every window of `window` since the
// body began, at least `minRate` bytes a second on average. A client trickling a few bytes
// now and then would otherwise hold its connection (and anything it claimed) for as long
// as it likes, since each byte restarts the read time-out.
class BodyPace
{
public:
    using Clock = std::chrono::steady_clock;

    // A `minRate` of 0 accepts any pace.
    BodyPace(std::uint64_t minRate, std::chrono::seconds window, Clock::time_point start);

    // Counts bytes that arrived at `now`; false when a window that ended before fell short.
    bool received(std::uint64_t bytes, Clock::time_point now);
    // False when a window that ended by `now` fell short.
    bool keepsUp(Clock::time_point now);
    // The first moment the body can be found too slow unless more bytes come.
    Clock::time_point due() const;

private:
    std::uint64_t need_; // bytes per window
    Clock::duration window_;
    Clock::time_point end_;
    std::uint64_t bytes_ = 0;
};

} // namespace velloq::server
