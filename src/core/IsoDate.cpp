/*
 * Parses and writes fixed-width date texts. The length is checked first, which lets the digit
 * reader and the separator tests index the text directly; the fields are then range-checked and
 * any offset is folded into UTC.
 */
#include "IsoDate.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

namespace {

// Reads exactly `count` ASCII digits at `pos`.
bool digits(QStringView text, qsizetype pos, int count, int& value)
{
    // The caller must make sure that pos + count lies within the text. On failure value may hold
    // the digits read so far.
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}

} // namespace

namespace IsoDate {

std::optional<QDateTime> parse(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z (20 chars) or ±hh:mm (25 chars).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text[4] != u'-' || !digits(text, 5, 2, month) || text[7] != u'-' ||
        !digits(text, 8, 2, day) || text[10] != u'T' || !digits(text, 11, 2, hour) || text[13] != u':' ||
        !digits(text, 14, 2, minute) || text[16] != u':' || !digits(text, 17, 2, second))
        return std::nullopt;
    const QDate date(year, month, day);
    // QDate refuses days such as 30 February. A leap second written as 60 is refused as well.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z')
            return std::nullopt;
    } else {
        const QChar sign = text[19];
        int offsetHours, offsetMinutes;
        if ((sign != u'+' && sign != u'-') || !digits(text, 20, 2, offsetHours) || text[22] != u':' ||
            !digits(text, 23, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second), Qt::UTC);
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 09:30:00+02:00 has
    // 7200 seconds and becomes 07:30:00 UTC.
    return local.addSecs(-offsetSeconds);
}

QString format(const QDateTime& date)
{
    // The Z is literal text, so the conversion to UTC must come first for it to be true.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

} // namespace IsoDate
