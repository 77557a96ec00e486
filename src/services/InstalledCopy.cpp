/*
 * Reads each system-wide candidate for a data file whole and compares it byte for byte, stopping
 * at the first identical one.
 */
#include "services/InstalledCopy.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

namespace InstalledCopy {

bool matches(const QString& relativePath, const QByteArray& contents)
{
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& folder : folders) {
        // standardLocations also lists the writable folder, so the user's own copy must be skipped
        // here.
        if (folder == userFolder)
            continue;
        QFile file(folder + QLatin1Char('/') + relativePath);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == contents)
            return true;
    }
    return false;
}

} // namespace InstalledCopy
