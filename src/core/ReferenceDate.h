#pragma once

#include <QDateTime>

#include <optional>

// Dates of the local history files: seconds, with fraction, since 2001-01-01T00:00:00Z.
namespace ReferenceDate {

double seconds(const QDateTime& date);
// Nothing for values no QDateTime can hold (the file is then undecodable).
std::optional<QDateTime> fromSeconds(double seconds);

} // namespace ReferenceDate
