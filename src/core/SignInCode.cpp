#include "core/SignInCode.h"

namespace SignInCode {

QString filtered(const QString& typed)
{
    QString digits;
    for (const QChar c : typed) {
        // Only ASCII digits: the service compares the text as it is.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
        if (digits.size() == length)
            break;
    }
    return digits;
}

} // namespace SignInCode
