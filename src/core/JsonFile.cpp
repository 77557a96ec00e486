#include "JsonFile.h"

#include "FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

[[noreturn]] void failWithErrno(const QString& path)
{
    throw FileError(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + path, path);
}

// QDir::mkpath cannot give the folders it creates a mode, so walk up to the first
// existing ancestor and create the rest one by one.
void createFolders(const QString& folder)
{
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(current).exists()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& path : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            failWithErrno(path);
        // The umask may have taken bits we asked for; the mode is exact either way.
        if (::chmod(native.constData(), 0700) != 0)
            failWithErrno(path);
    }
    if (!QFileInfo(folder).isDir())
        throw FileError(QStringLiteral("Not a folder: ") + folder, folder);
}

} // namespace

namespace JsonFile {

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString(), path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(file.errorString(), path);
    return bytes;
}

void write(const QString& path, const QByteArray& bytes)
{
    createFolders(QFileInfo(path).path());

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(file.errorString(), path);
    // The temporary file is private before any byte lands in it.
    if (!file.setPermissions(ownerOnlyFile))
        throw FileError(file.errorString(), path);
    if (file.write(bytes) != bytes.size()) {
        const QString message = file.errorString();
        file.cancelWriting();
        throw FileError(message, path);
    }
    if (!file.commit())
        throw FileError(file.errorString(), path);
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        failWithErrno(path);
}

} // namespace JsonFile
