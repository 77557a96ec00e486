#include "core/CodeFilter.h"

#include <QList>

CodeFilter CodeFilter::apply(const QString& typed, bool busy)
{
    CodeFilter result;
    // By code point: digits outside the basic plane (mathematical digits) are digits too.
    for (const char32_t point : typed.toUcs4()) {
        if (result.code.size() == length)
            break;
        if (QChar::isDigit(point))
            result.code.append(QLatin1Char(static_cast<char>('0' + QChar::digitValue(point))));
    }
    result.signIn = result.code.size() == length && !busy;
    return result;
}
