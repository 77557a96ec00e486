#pragma once

#include <QString>
#include <QtGlobal>

// Byte counts as the desktop's file managers show them: decimal units (kB, MB, GB) in the
// user's locale, e.g. "315 kB", "4.2 MB". Every size the app and the command line print uses it.
namespace ByteCount {

QString format(qint64 bytes);

} // namespace ByteCount
