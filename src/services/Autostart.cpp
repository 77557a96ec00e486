/*
 * Keeps the login setting in a desktop entry file and reads it back from there, with no cached
 * copy. Reading and changing both go through small text helpers that look only inside the [Desktop
 * Entry] group, so other groups, comments and unknown keys survive an edit. Switching on or off
 * first compares the file byte for byte with a freshly built entry: an exact match may be
 * rewritten or deleted whole, while other content has only its switch keys changed. firstRun sits
 * on top and uses a stored flag to act once per user.
 */
#include "services/Autostart.h"

#include "core/Log.h"
#include "services/FileManagerActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace Autostart {

namespace {

// The same executable must give the same bytes on each call, because setEnabled compares this text
// with the file to tell an untouched entry from an edited one.
QByteArray entry(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velloq\n"
                          "Comment=Share files by link and send your clipboard to people\n"
                          "Exec=%1\n"
                          "Icon=velloq\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "Hidden=false\n")
        .arg(FileManagerActions::execWord(executable))
        .toUtf8();
}

QByteArray read()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool write(const QByteArray& content, QString* why)
{
    // The autostart folder may not exist yet. A failure here needs no check of its own, since the
    // open below then fails and reports it.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the previous entry whole.
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

// The value of `key` in the [Desktop Entry] group; empty when absent.
QString value(const QByteArray& content, const QString& key)
{
    bool inEntry = false;
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.section(u'=', 0, 0).trimmed() == key)
            return line.section(u'=', 1).trimmed();
    }
    return {};
}

// `content` with `key` set to `text` in the [Desktop Entry] group, everything else as it was.
QByteArray withValue(const QByteArray& content, const QString& key, const QString& text)
{
    QList<QByteArray> lines = content.split('\n');
    bool inEntry = false;
    // Index just past the last non-blank line of the group, so a new key lands before the blank
    // lines that separate it from the next group. With a header, "Name=A", a blank line and
    // "[Other]", it ends at 2. It stays -1 while no group is found.
    qsizetype entryEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.startsWith(u'[')) {
            // The next group begins and the key was not found, so it is inserted at entryEnd.
            // Going on could change a key of the same name in another group.
            if (inEntry)
                break;
            inEntry = line == QLatin1String("[Desktop Entry]");
            if (inEntry)
                entryEnd = i + 1;
            continue;
        }
        if (!inEntry)
            continue;
        if (!line.isEmpty())
            entryEnd = i + 1;
        if (line.section(u'=', 0, 0).trimmed() == key) {
            // The first occurrence is replaced, which is also the one value() reads.
            lines[i] = (key + u'=' + text).toUtf8();
            return lines.join('\n');
        }
    }
    if (entryEnd < 0) {
        lines.prepend("[Desktop Entry]");
        entryEnd = 1;
    }
    lines.insert(entryEnd, (key + u'=' + text).toUtf8());
    return lines.join('\n');
}

bool isFalse(const QString& text)
{
    return text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

bool isTrue(const QString& text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/velloq.desktop");
}

bool isEnabled()
{
    if (!QFileInfo::exists(path()))
        return false;
    const QByteArray content = read();
    // A missing key reads as empty text, which is neither true nor false, so an entry without
    // these keys counts as enabled.
    return !isTrue(value(content, QStringLiteral("Hidden"))) &&
           !isFalse(value(content, QStringLiteral("X-GNOME-Autostart-enabled")));
}

bool setEnabled(bool on, const QString& executable, QString* why)
{
    const bool exists = QFileInfo::exists(path());
    const QByteArray content = exists ? read() : QByteArray();
    // Exactly what Velloq wrote: nobody else has an opinion worth keeping in it.
    const bool ours = exists && content == entry(executable);
    if (on) {
        if (!exists || ours)
            return write(entry(executable), why);
        QByteArray changed = withValue(content, QStringLiteral("Hidden"), QStringLiteral("false"));
        // Clearing Hidden is not enough if this second switch is off too. It is touched only when
        // it says false; an absent key is not added.
        if (isFalse(value(changed, QStringLiteral("X-GNOME-Autostart-enabled"))))
            changed = withValue(changed, QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true"));
        return write(changed, why);
    }
    if (!exists)
        return true;
    // Deleting loses nothing here, as switching on again writes the same entry anew.
    if (ours) {
        QFile file(path());
        if (!file.remove()) {
            if (why)
                *why = file.errorString();
            return false;
        }
        return true;
    }
    return write(withValue(content, QStringLiteral("Hidden"), QStringLiteral("true")), why);
}

void firstRun(const QString& executable)
{
    QSettings settings(QStringLiteral("Velloq"), QStringLiteral("Velloq"));
    if (settings.value(QLatin1String(offeredKey)).toBool())
        return;
    QString why;
    if (!setEnabled(true, executable, &why))
        qCWarning(lcApp, "Cannot write the autostart entry: %s", qPrintable(why));
    // Set even when the write failed, so the attempt is made once and a later choice to switch off
    // is not undone at the next launch.
    settings.setValue(QLatin1String(offeredKey), true);
}

} // namespace Autostart
