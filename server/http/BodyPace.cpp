#include "BodyPace.h"

namespace velloq::server {

BodyPace::BodyPace(std::uint64_t minRate, std::chrono::seconds window, Clock::time_point start)
    : need_(window.count() > 0 ? minRate * static_cast<std::uint64_t>(window.count()) : 0), window_(window),
      end_(start + window)
{}

bool BodyPace::received(std::uint64_t bytes, Clock::time_point now)
{
    if (!keepsUp(now))
        return false;
    bytes_ += bytes;
    return true;
}

bool BodyPace::keepsUp(Clock::time_point now)
{
    if (need_ == 0)
        return true;
    while (now >= end_) {
        if (bytes_ < need_)
            return false;
        bytes_ = 0;
        end_ += window_;
    }
    return true;
}

BodyPace::Clock::time_point BodyPace::due() const
{
    if (need_ == 0)
        return Clock::time_point::max();
    // A window already full passes; only the next one can fall short.
    return bytes_ >= need_ ? end_ + window_ : end_;
}

} // namespace velloq::server
