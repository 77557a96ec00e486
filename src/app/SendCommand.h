#pragma once

#include "services/ClipboardPayload.h"

#include <QString>
#include <QStringList>

class Account;

// `velloq send CONTACT [FILE…|-]`: the current clipboard, files and folders, or standard
// input as text, sent through the running app when there is one, in this process otherwise.
namespace SendCommand {

// Starts a send on `account`: `source` is "clipboard", "files" (absolute paths in
// `values`) or "text" (the text in `values`). Throws Error when it cannot start.
void start(Account& account, const QString& to, const QString& source, const QStringList& values);

// The payload of plain text, as if it had been copied.
ClipboardPayload textPayload(const QString& text);

} // namespace SendCommand
