/*
 * Judges the shape of an address without changing it; surrounding white space is ignored for the
 * verdict only.
 */
#include "core/EmailAddress.h"

namespace EmailAddress {

bool isPlausible(const QString& text)
{
    const QString address = text.trimmed();
    // The limit counts UTF-8 bytes, so "ü" uses two of the 254.
    if (address.isEmpty() || address.toUtf8().size() > 254)
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= ' ' || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at > 0 && at == address.lastIndexOf(QLatin1Char('@')) && at + 1 < address.size() &&
           address.indexOf(QLatin1Char('.'), at) > at;
}

} // namespace EmailAddress
