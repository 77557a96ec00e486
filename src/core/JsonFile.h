#pragma once

#include <QByteArray>
#include <QString>

// The local state files: private to the user and never seen half-written.
namespace JsonFile {

// The whole file, or throws FileError when it is missing or unreadable.
QByteArray read(const QString& path);

// Creates the missing folders (0700, with parents), replaces the file atomically and
// leaves it 0600. Throws FileError with the system's message at the first failing step.
void write(const QString& path, const QByteArray& bytes);

} // namespace JsonFile
