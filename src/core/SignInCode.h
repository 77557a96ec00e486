#pragma once

#include <QString>

// What a typed or pasted sign-in code becomes before it is sent: its digits only, at
// most the first six ("549 634" and "549-634" are "549634").
namespace SignInCode {

constexpr int length = 6;

QString filtered(const QString& typed);

} // namespace SignInCode
