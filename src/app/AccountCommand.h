#pragma once

#include "core/Contact.h"

#include <QList>
#include <QString>

// `velloq account …` and `velloq contacts …`: through the running app when there is
// one, so both see the same state; in this process otherwise.
namespace AccountCommand {

// The list as `velloq contacts --json` prints it: a JSON array of contact records.
QString contactsJson(const QList<Contact>& contacts);

} // namespace AccountCommand
