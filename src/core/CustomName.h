#pragma once

#include <QString>

#include <optional>

// What the service asks of a custom link name, so the field can say why a name will be
// refused before anyone presses Return. The service stays the judge (it also keeps a list
// of reserved names); these sentences are the ones it answers with.
namespace CustomName {

// The sentence saying what is wrong with `name` (already trimmed and in lower case); none
// when the service's rules for length and characters allow it.
std::optional<QString> problem(const QString& name);

} // namespace CustomName
