/*
 * Builds the session bus activation file in memory and writes it only when the copy on disk
 * differs. install() takes the bytes from contents() and the per-user target from path(), and asks
 * InstalledCopy first, since a match there makes the per-user copy unwanted. Nothing is remembered
 * between calls.
 */
#include "app/ServiceFile.h"

#include "app/SessionService.h"
#include "services/InstalledCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Letters, digits and / . _ + - only: nothing that needs quoting. Checked by hand, not
// with a regular expression, which would load and compile one at every start.
bool isPlain(const QString& word)
{
    // An empty word is not plain: it must be quoted, or the argument would vanish from the command
    // line.
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"/._+-").contains(c);
    });
}

// The bus splits Exec like a shell does.
QString quoted(const QString& word)
{
    if (isPlain(word))
        return word;
    QString escaped = word;
    // Single quotes allow no escapes inside, so each quote closes the string, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

namespace ServiceFile {

QString contents(const QString& executable)
{
    // One arg() call fills both places in a single pass, so a path containing %1 is not
    // substituted again.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --dbus-activated\n")
        .arg(QLatin1String(SessionService::serviceName), quoted(executable));
}

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/%1.service").arg(QLatin1String(SessionService::serviceName));
}

bool install(const QString& executable, QString* error)
{
    const QByteArray wanted = contents(executable).toUtf8();
    const QString target = path();
    const QString name =
        QStringLiteral("dbus-1/services/%1.service").arg(QLatin1String(SessionService::serviceName));
    if (InstalledCopy::matches(name, wanted)) {
        if (QFile::exists(target) && !QFile::remove(target)) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(target);
            return false;
        }
        return true;
    }
    QFile existing(target);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == wanted)
        return true;
    existing.close();

    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(QFileInfo(target).absolutePath());
        return false;
    }
    QSaveFile file(target);
    // A short write counts as failure. QSaveFile replaces the target only in commit(), so a
    // failure before that leaves the old file intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ServiceFile
