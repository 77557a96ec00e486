#pragma once

#include <QString>

// The session bus's activation file for our name, so that `velloq share` and file-manager
// actions can start the app on demand.
namespace ServiceFile {

QString contents(const QString& executable);
// $XDG_DATA_HOME/dbus-1/services/app.velloq.Velloq.service
QString path();
// Writes the file when it is missing or different. Where a package installed the same file
// system-wide (the same program), writes nothing and removes an earlier per-user copy, which
// would shadow it. False with `error` when it cannot.
bool install(const QString& executable, QString* error = nullptr);

} // namespace ServiceFile
