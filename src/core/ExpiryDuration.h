#pragma once

#include <QStringView>

#include <chrono>
#include <optional>

// How long a link lives, as the command line writes it: a whole number of hours or days with
// its unit and nothing else ("12h", "1d", "30d"), from one hour to `longest`.
namespace ExpiryDuration {

inline constexpr std::chrono::seconds longest = std::chrono::days(3650);

// Nothing for any other text: a sign, a space, a fraction, another unit, zero, too long.
std::optional<std::chrono::seconds> parse(QStringView text);

} // namespace ExpiryDuration
