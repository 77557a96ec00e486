#pragma once

#include <QString>

// Typed addresses lose the spaces and tabs around them (typing slips); line breaks stay
// and reach the service, which refuses them.
namespace Blanks {

QString trim(const QString& text);

} // namespace Blanks
