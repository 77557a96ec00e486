#pragma once

#include <QString>

// The local check of a typed address, so that a mistyped one is named before anything
// reaches the service. The service's own rule: one "@" with text on both sides, a dot
// after it, no spaces, control characters, quotes, commas, backslashes or angle brackets.
namespace EmailAddress {

bool isPlausible(const QString& text);

} // namespace EmailAddress
