/*
 * Tests a name rule by rule and answers only the first one broken: "-ab" gets the sentence about
 * length, not the one about hyphens.
 */
#include "core/CustomName.h"

namespace CustomName {

std::optional<QString> problem(const QString& name)
{
    if (name.size() < 6)
        return QStringLiteral("Use at least 6 characters.");
    if (name.size() > 64)
        return QStringLiteral("Use at most 64 characters.");
    for (const QChar c : name) {
        // Upper-case letters are refused too, so the caller must lower the name first.
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            return QStringLiteral("Use only lower-case letters a–z, digits and hyphens.");
    }
    if (name.startsWith(u'-') || name.endsWith(u'-'))
        return QStringLiteral("The name cannot start or end with a hyphen.");
    return std::nullopt;
}

} // namespace CustomName
