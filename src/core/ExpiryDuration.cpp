#include "ExpiryDuration.h"

namespace ExpiryDuration {

std::optional<std::chrono::seconds> parse(QStringView text)
{
    if (text.size() < 2)
        return std::nullopt;
    const QChar unit = text.back();
    std::chrono::seconds each;
    if (unit == u'h')
        each = std::chrono::hours(1);
    else if (unit == u'd')
        each = std::chrono::days(1);
    else
        return std::nullopt;
    const QStringView digits = text.chopped(1);
    // ASCII digits only: no sign, space or fraction. Nine at most keeps the product far from
    // overflowing.
    if (digits.size() > 9)
        return std::nullopt;
    qint64 count = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        count = count * 10 + (c.unicode() - u'0');
    }
    const std::chrono::seconds duration = each * count;
    if (duration <= std::chrono::seconds::zero() || duration > longest)
        return std::nullopt;
    return duration;
}

} // namespace ExpiryDuration
