#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// The service's date texts: ISO 8601 internet date-time with seconds, no
// fraction, and a 'Z' or ±hh:mm designator (2025-03-01T09:30:00Z). Anything
// else is refused rather than guessed at.
namespace IsoDate {

std::optional<QDateTime> parse(QStringView text);
// Always UTC with 'Z'.
QString format(const QDateTime& date);

} // namespace IsoDate
