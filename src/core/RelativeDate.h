#pragma once

#include <QDateTime>
#include <QString>

// Dates relative to now in the short style of menus: "10 sec. ago", "5 min. ago",
// "2 hr. ago", "3 days ago", "1 wk. ago", "4 mo. ago", "1 yr. ago"; the future reads
// "in 2 hr.". The largest unit that fits counts, rounded down.
namespace RelativeDate {

QString shortText(const QDateTime& date, const QDateTime& now);

} // namespace RelativeDate
