#pragma once

#include <QByteArray>
#include <QString>

// Files a package installs into the system's data folders ($XDG_DATA_DIRS) that the app
// would otherwise write per user: the D-Bus activation file and the file-manager actions.
namespace InstalledCopy {

// True when a system data folder holds `relativePath` with exactly `contents`, i.e. an
// installed copy that already runs this program; a per-user copy would only shadow it
// or show its entry twice. The user's own data folder does not count.
bool matches(const QString& relativePath, const QByteArray& contents);

} // namespace InstalledCopy
