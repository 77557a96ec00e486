#include "ReferenceDate.h"

#include <cmath>

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 referenceMSecs = 978307200000;
// About ±285,000 years: far inside what qint64 milliseconds and QDateTime hold.
constexpr double limitSeconds = 9.0e12;

} // namespace

namespace ReferenceDate {

double seconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - referenceMSecs) / 1000.0;
}

std::optional<QDateTime> fromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > limitSeconds)
        return std::nullopt;
    const auto msecs = qint64(std::llround(seconds * 1000.0));
    // A plain UTC date is held inline; one with a time zone object costs two allocations.
    return QDateTime::fromMSecsSinceEpoch(msecs + referenceMSecs, Qt::UTC);
}

} // namespace ReferenceDate
