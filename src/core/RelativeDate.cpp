#include "core/RelativeDate.h"

#include <array>

namespace RelativeDate {

QString shortText(const QDateTime& date, const QDateTime& now)
{
    struct Unit
    {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    static constexpr std::array<Unit, 7> units{{
        {365 * 86400, "yr.", "yr."},
        {30 * 86400, "mo.", "mo."},
        {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},
        {3600, "hr.", "hr."},
        {60, "min.", "min."},
        {1, "sec.", "sec."},
    }};
    const qint64 delta = date.secsTo(now);
    const qint64 distance = delta < 0 ? -delta : delta;
    const Unit* chosen = &units.back();
    for (const Unit& unit : units) {
        if (distance >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    const qint64 count = distance / chosen->seconds;
    const QString amount =
        QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? chosen->one : chosen->many));
    return delta < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

} // namespace RelativeDate
